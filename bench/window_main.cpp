// The program's own main, compiled under another name so that the benchmark can run it.
#define main vorlaneMain
#include "../app/main.cpp"
