#pragma once

// The transforms use the widest vector instructions the machine offers. The
// tests and benchmarks turn the wide path off and on again, so that the
// baseline path is compared and measured on machines that have both.
bool wide_vector_path_supported();
void allow_wide_vector_path(bool allowed);

// Whether the transforms take the wide path now.
bool wide_vector_path_enabled();
