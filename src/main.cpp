#include "app/run.hpp"

int main() { app::run(); }
