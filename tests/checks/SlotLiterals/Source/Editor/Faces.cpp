// What the slot-literal check must find in the editor, where `a` is the algorithm code and `m` the motion shape.
int faceOf(int a, int m)
{
    if (a == 7)
        return 1;
    if (a < 0 || a >= 16) // the sign test passes, the bound does not
        return 2;
    if (m == 25)
        return 3;
    switch (a)
    {
        default: break;
    }
    for (int k = 0; k < 4; ++k) // not a code
        ;
    const char* text = "a == 3"; // a == 3 in a string or a comment passes
    return isOneOf(a, { 2, 4 });
}
