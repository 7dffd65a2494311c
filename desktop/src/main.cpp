/*
 * Hands the process arguments to ombrelite::app::run and returns its exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return ombrelite::app::run(argc, argv); }
