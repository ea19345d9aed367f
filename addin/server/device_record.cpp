/*
 * Finds a device record by identifier and returns the index of the first match.
 */
#include "server/device_record.h"

#include "server/device_id.h"

int DeviceList::Find(const GUID& id) const {
  for (unsigned i = 0; i < Count(); ++i)
    if (CompareDeviceIds(RecordAt(i)->deviceId, id) == 0) return int(i);
  return -1;
}
