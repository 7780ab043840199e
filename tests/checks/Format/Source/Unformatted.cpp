// Adds one, so -1 gives 0; INT_MAX has no valid result.
int unformatted(int value) {
  return value+1;
}
