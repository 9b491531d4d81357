#include "trans/trans_settings.h"

namespace qx {

TransSettings trans_settings;

}  // namespace qx
