// Outside the editor only the longer names count: `a` is anything here.
bool recipeOf(const Settings& settings, unsigned algorithm, unsigned a)
{
    return settings.algorithm != 0 || 12u <= algorithm || a == 3 || algorithm == slotIndex(Slot::digitalDegrade);
}
