// velnor: the full-screen interactive programmer.
int main() { return 0; }
