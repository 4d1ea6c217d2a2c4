// STUB: replaced by the real stock-file maker.
int main() { return 0; }
