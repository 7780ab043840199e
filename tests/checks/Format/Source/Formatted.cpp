// Returns the successor of value, which must be below INT_MAX.
int formatted(int value)
{
    return value + 1;
}
