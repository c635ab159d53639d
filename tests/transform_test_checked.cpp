// The transform tests built a second time with every call of the transforms
// checked against the reference versions, so every case table of
// transform_test.cpp serves the comparison as it stands.
#include "transform_differential.h"

#define tovrel(text) checked_tovrel(text)
#define remove_tovrel(text) checked_remove_tovrel(text)

#include "transform_test.cpp"
