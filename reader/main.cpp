// Program entry of the reader.
#include <cstdio>

int main() {
    std::puts("Folivex Reader 0.1.18");
    return 0;
}
