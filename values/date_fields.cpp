// The date-field functions: year, month, day, hour, minute and second of a TIME,
// DATE or TIMESTAMP as a 4-byte integer. The missing half of a TIME or DATE reads 0.
#include "common/time/date_time.h"
#include "values/calc.h"

namespace qx {

void u_date_calc(OperatorWord op, TypeWord result_type, void* result, TypeWord operand_type,
                 const void* operand) {
    (void)result_type;
    DateTime work{};
    switch (type_code(operand_type)) {
        case kTypeTime:
            work.time = load_value<Time>(operand);
            break;
        case kTypeDate:
            work.date = load_value<Date>(operand);
            break;
        case kTypeDatetime:
            work = load_value<DateTime>(operand);
            break;
        default:
            calc_error = kCalcNotImplemented;
    }
    int32_t field;
    switch (op_code(op)) {
        case kFieldYear:
            field = work.date.year;
            break;
        case kFieldMonth:
            field = work.date.month;
            break;
        case kFieldDay:
            field = work.date.day;
            break;
        case kFieldHour:
            field = work.time.hour;
            break;
        case kFieldMinute:
            field = work.time.minute;
            break;
        case kFieldSecond:
            field = work.time.second;
            break;
        default:
            calc_error = kCalcNotImplemented;
            return;
    }
    store_value<int32_t>(result, field);
}

}  // namespace qx
