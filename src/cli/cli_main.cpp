// meridan-link-cli: the program's logic without windows.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::fprintf(stderr, "usage: meridan-link-cli [--deployment FILE] COMMAND [OPTIONS]\n");
    return 2;
}
