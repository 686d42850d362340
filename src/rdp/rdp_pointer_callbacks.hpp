#pragma once
// FreeRDP's pointer callbacks feeding an RdpPointerOverlay: shapes converted to RGBA when FreeRDP
// makes them, and every show, hide and move applied to the overlay of the session that runs on this
// thread. The session names its overlay with RdpPointerTarget before it processes any update.
#include "rdp/rdp_pointer.hpp"

struct rdp_context;

namespace hz {

// Installs the callbacks on the context; pointers FreeRDP made before this are shown as the arrow.
void register_rdp_pointer_callbacks(rdp_context* context);

// While it lives, pointer callbacks on this thread go to this overlay and mark this dirty list.
class RdpPointerTarget {
 public:
  RdpPointerTarget(RdpPointerOverlay& overlay, DirtyList& dirty);
  ~RdpPointerTarget();
  RdpPointerTarget(const RdpPointerTarget&) = delete;
  RdpPointerTarget& operator=(const RdpPointerTarget&) = delete;
};

}  // namespace hz
