// Process entry: filled in by the host window work.
int main() { return 0; }
