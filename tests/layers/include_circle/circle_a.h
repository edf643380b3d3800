// circle_a.h - half of an include circle that the include check must refuse.
#ifndef OSFILE_TESTS_LAYERS_CIRCLE_A_H
#define OSFILE_TESTS_LAYERS_CIRCLE_A_H
#include "circle_b.h"
#endif  // OSFILE_TESTS_LAYERS_CIRCLE_A_H
