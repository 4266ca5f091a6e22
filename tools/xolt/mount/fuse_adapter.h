// The FUSE callbacks of a mount: each one short, on the MountState that
// fuse_new was given as its private data.
#ifndef XOLT_TOOLS_XOLT_MOUNT_FUSE_ADAPTER_H_
#define XOLT_TOOLS_XOLT_MOUNT_FUSE_ADAPTER_H_

#include <fuse.h>

namespace xolt::cli {

fuse_operations MountOperations();

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_FUSE_ADAPTER_H_
