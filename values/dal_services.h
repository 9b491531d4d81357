// The services of the DAL runtime that the value layer reaches: the object model
// (dal_object_model.point) and the run-time error raisers (dal_error_reporting.point).
#pragma once

#include "values/dal_error_reporting.h"
#include "values/dal_object_model.h"
