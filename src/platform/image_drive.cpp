// STUB: replaced by the image drive.
#include "platform/drive.h"
namespace platform {
std::unique_ptr<Drive> make_image_drive(const std::string&) { return nullptr; }
}
