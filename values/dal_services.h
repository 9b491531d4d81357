// The services of the DAL runtime that the literal layer reaches through
// registration: the object model (references to instances, arrays and classes, and
// the re-typing of an object to a class) and the run-time error raisers.
//
// Defaults until registered: references do nothing; convert_class returns 0 and,
// when asked to report, raises -16015; i_error and i_sql_error raise nothing and
// return 0.
#pragma once

#include <cstdint>

namespace qx {

struct DalObject;  // owned by the DAL runtime; opaque here
struct DeclaredType;
struct Literal;

struct DalObjectModelServices {
    void (*reference_object)(DalObject* object) = nullptr;
    void (*dereference_object)(DalObject* object) = nullptr;
    // Add or drop the class reference of a kind-2 declaration; nothing for kind 1.
    void (*reference_type)(DeclaredType* type) = nullptr;
    void (*dereference_type)(DeclaredType* type) = nullptr;
    // 1 after re-typing the object literal to the class on its class chain; 0 when
    // the class is not there (reported when `report` is set).
    int (*convert_class)(int report, Literal* literal, DalObject* class_object,
                         const char* item) = nullptr;
};

struct DalErrorReportingServices {
    // Each returns 1 when the running program was stopped, 0 when the error passed.
    int (*i_error)(int32_t code) = nullptr;
    int (*i_sql_error)(int32_t value, int error_class) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the
// defaults.
void register_dal_object_model(const DalObjectModelServices& services);
void unregister_dal_object_model();
void register_dal_error_reporting(const DalErrorReportingServices& services);
void unregister_dal_error_reporting();

void reference_object(DalObject* object);
void dereference_object(DalObject* object);
void reference_type(DeclaredType* type);
void dereference_type(DeclaredType* type);
int convert_class(int report, Literal* literal, DalObject* class_object, const char* item);

// Reports a 16-bit code (a positive code is a warning) at the current line.
int i_error(int32_t code);
// Reports a 32-bit result (primary low half, secondary high half) of an error class
// (1 client, 2 network, 3 server).
int i_sql_error(int32_t value, int error_class);

}  // namespace qx
