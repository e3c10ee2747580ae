// The program's own main, compiled under another name so that a test can run it in-process.
#define main vorlaneMain
#include "../../app/main.cpp"
