/*
 * Routes calls from the value layer through two process-wide tables of function pointers, one for
 * the object model and one for error raising. Registering copies a table and fills its null
 * entries with defaults, so the forwarders at the end call through it without testing for null.
 * Neither table is locked, so registering must not overlap with calls from other threads.
 */
#include "values/dal_services.h"

#include "common/base/result_code.h"

namespace qx {

namespace {

int default_i_error(int32_t) {
    return 0;
}
int default_i_sql_error(int32_t, int) {
    return 0;
}
void no_object_reference(DalObject*) {}
void no_type_reference(DeclaredType*) {}
// Returns 0 whether or not it reports. The error goes through i_error, so it reaches the raiser
// registered at that moment.
int default_convert_class(int report, Literal*, DalObject*, const char*) {
    if (report) i_error(kIncompatibleClass);
    return 0;
}

// The entries are positional and must follow the field order of the struct.
constexpr DalObjectModelServices kDefaultObjects{no_object_reference, no_object_reference,
                                                 no_type_reference, no_type_reference,
                                                 default_convert_class};
constexpr DalErrorReportingServices kDefaultRaisers{default_i_error, default_i_sql_error};

DalObjectModelServices objects = kDefaultObjects;
DalErrorReportingServices raisers = kDefaultRaisers;

}  // namespace

void register_dal_object_model(const DalObjectModelServices& services) {
    // The copy replaces the whole table: an entry left null falls back to its default below, not
    // to the function registered before.
    objects = services;
    if (objects.reference_object == nullptr) objects.reference_object = no_object_reference;
    if (objects.dereference_object == nullptr) objects.dereference_object = no_object_reference;
    if (objects.reference_type == nullptr) objects.reference_type = no_type_reference;
    if (objects.dereference_type == nullptr) objects.dereference_type = no_type_reference;
    if (objects.convert_class == nullptr) objects.convert_class = default_convert_class;
}

void unregister_dal_object_model() {
    objects = kDefaultObjects;
}

void register_dal_error_reporting(const DalErrorReportingServices& services) {
    raisers = services;
    if (raisers.i_error == nullptr) raisers.i_error = default_i_error;
    if (raisers.i_sql_error == nullptr) raisers.i_sql_error = default_i_sql_error;
}

void unregister_dal_error_reporting() {
    raisers = kDefaultRaisers;
}

void reference_object(DalObject* object) {
    objects.reference_object(object);
}
void dereference_object(DalObject* object) {
    objects.dereference_object(object);
}
void reference_type(DeclaredType* type) {
    objects.reference_type(type);
}
void dereference_type(DeclaredType* type) {
    objects.dereference_type(type);
}
int convert_class(int report, Literal* literal, DalObject* class_object, const char* item) {
    return objects.convert_class(report, literal, class_object, item);
}

int i_error(int32_t code) {
    return raisers.i_error(code);
}
int i_sql_error(int32_t value, int error_class) {
    return raisers.i_sql_error(value, error_class);
}

}  // namespace qx
