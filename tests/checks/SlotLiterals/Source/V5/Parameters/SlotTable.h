// The table's own folder may compare codes with numbers.
constexpr bool isLast(unsigned code) { return code == 15; }
