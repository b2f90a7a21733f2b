// Stand-ins for the course readers and writers that the firmware upgrade
// calls, so the device tests link before those land. Any test that reaches
// one fails: they exist to link, never to answer.
#include <gtest/gtest.h>

#include "device/CourseWriter.h"
#include "device/DeviceReaders.h"

namespace qlm::device {

int WriteCourseData(DeviceContext&, OperationUi&, int, OperationMessage&, bool) {
  ADD_FAILURE() << "WriteCourseData is not built yet";
  return kWriteBuildFailed;
}
int ResetMassStorageDevice(DeviceContext&, OperationUi&, int32_t) {
  ADD_FAILURE() << "ResetMassStorageDevice is not built yet";
  return 7;
}
int CheckRUV51I(DeviceContext&, core::DeviceCounters&, int) {
  ADD_FAILURE() << "CheckRUV51I is not built yet";
  return kReaderNoCatalogue;
}
int CheckREV513(DeviceContext&, core::DeviceCounters&, int) {
  ADD_FAILURE() << "CheckREV513 is not built yet";
  return kReaderNoCatalogue;
}

}  // namespace qlm::device
