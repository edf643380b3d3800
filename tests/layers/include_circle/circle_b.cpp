// circle_b.cpp - the other half: module circle_b includes circle_a.
#include "circle_b.h"

#include "circle_a.h"
