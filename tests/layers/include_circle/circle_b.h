// circle_b.h - the header of module circle_b.
#ifndef OSFILE_TESTS_LAYERS_CIRCLE_B_H
#define OSFILE_TESTS_LAYERS_CIRCLE_B_H
#endif  // OSFILE_TESTS_LAYERS_CIRCLE_B_H
