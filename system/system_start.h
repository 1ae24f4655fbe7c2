// The one start-up of the system's objects, shared by every way in: the
// DLL's start-up, the fake game world of the tests, the scenario tool and
// the benchmarks. It also connects the layers: lower folders know nothing of
// higher ones, so what they must call above them is handed down from here.
#pragma once

#include "runtime/types.h"

// Initialises the combat context, the panel registry, the message log and
// the text queue, creates the three permanent agent records, and installs
// the calls the lower layers make upward (the errors window, the version
// check after the settings, the worker threads' steps, the text queue's
// receiver and mark of the model's name targets, the model's outputs). Runs once per process; later calls do nothing.
void system_objects_init();
