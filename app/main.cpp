#include "driver.h"

#include <iostream>

int main(int argc, char *argv[]) {
  return vostrane::run_converter(argc, argv, std::cout);
}
