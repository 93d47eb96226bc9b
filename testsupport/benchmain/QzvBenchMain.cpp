// The main of the benchmark programs that have none of their own.
#include "QzvBenchRun.h"

int main(int argc, char** argv) { return qzv::bench::runBenchmarks(argc, argv); }
