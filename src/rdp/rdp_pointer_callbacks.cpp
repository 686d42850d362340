/*
 * Turns FreeRDP's pointer callbacks into calls on an overlay. Registration installs a prototype
 * whose size covers HzPointer, so a pointer made from it has room for a shape: on_new converts and
 * stores it, on_set hands it to the overlay, on_free deletes it. The show, hide and move callbacks
 * find their overlay and dirty list through a thread-local target that RdpPointerTarget sets and
 * clears; while none is set, they report success and change nothing.
 */
#include "rdp/rdp_pointer_callbacks.hpp"

#include <freerdp/cache/pointer.h>
#include <freerdp/codec/color.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>

#include <algorithm>
#include <memory>

namespace hz {

namespace {

struct Target {
  RdpPointerOverlay* overlay = nullptr;
  DirtyList* dirty = nullptr;
};

// FreeRDP calls back on the thread that processes the updates: the session's own.
thread_local Target target;

// FreeRDP's pointer object with the shape converted when it was made.
struct HzPointer {
  // Must stay the first member: the casts between rdpPointer* and HzPointer* rely on both having
  // the same address.
  rdpPointer base;
  RdpPointerShape* shape;
};

// The largest pointer RDP sends.
constexpr UINT32 kMaxSide = 384;

BOOL on_new(rdpContext* ctx, rdpPointer* p) {
  auto shape = std::make_unique<RdpPointerShape>();
  shape->width = static_cast<std::uint16_t>(std::min(p->width, kMaxSide));
  shape->height = static_cast<std::uint16_t>(std::min(p->height, kMaxSide));
  // The hot spot is held to the clamped size, so xPos 400 on a 500-wide pointer becomes 384.
  shape->hot_x = static_cast<std::uint16_t>(std::min<UINT32>(p->xPos, shape->width));
  shape->hot_y = static_cast<std::uint16_t>(std::min<UINT32>(p->yPos, shape->height));
  shape->rgba.resize(std::size_t(shape->width) * shape->height * 4);
  if (!shape->rgba.empty() &&
      !freerdp_image_copy_from_pointer_data(shape->rgba.data(), PIXEL_FORMAT_RGBA32, shape->width * 4u, 0, 0, shape->width,
                                            shape->height, p->xorMaskData, p->lengthXorMask, p->andMaskData,
                                            p->lengthAndMask, p->xorBpp, &ctx->gdi->palette))
    return FALSE;
  reinterpret_cast<HzPointer*>(p)->shape = shape.release();
  return TRUE;
}

void on_free(rdpContext*, rdpPointer* p) {
  // A pointer made under another prototype may have been allocated without room for a shape, so
  // its memory must not be read as an HzPointer.
  if (p->New != on_new) return;
  auto* hp = reinterpret_cast<HzPointer*>(p);
  delete hp->shape;
  hp->shape = nullptr;
}

BOOL on_set(rdpContext*, const rdpPointer* p) {
  if (!target.overlay) return TRUE;
  const auto* hp = reinterpret_cast<const HzPointer*>(p);
  if (p->New == on_new && hp->shape) target.overlay->set_shape(*hp->shape, *target.dirty);
  else target.overlay->set_default(*target.dirty);
  return TRUE;
}

BOOL on_set_null(rdpContext*) {
  if (target.overlay) target.overlay->hide(*target.dirty);
  return TRUE;
}

BOOL on_set_default(rdpContext*) {
  if (target.overlay) target.overlay->set_default(*target.dirty);
  return TRUE;
}

BOOL on_set_position(rdpContext*, UINT32 x, UINT32 y) {
  // Clamping comes before narrowing: 70000 becomes 65535, where a bare cast would wrap to 4464.
  if (target.overlay)
    target.overlay->move(static_cast<std::uint16_t>(std::min<UINT32>(x, 65535)),
                         static_cast<std::uint16_t>(std::min<UINT32>(y, 65535)), *target.dirty);
  return TRUE;
}

}  // namespace

void register_rdp_pointer_callbacks(rdpContext* ctx) {
  rdpPointer proto{};
  proto.size = sizeof(HzPointer);
  proto.New = on_new;
  proto.Free = on_free;
  proto.Set = on_set;
  proto.SetNull = on_set_null;
  proto.SetDefault = on_set_default;
  proto.SetPosition = on_set_position;
  graphics_register_pointer(ctx->graphics, &proto);
  pointer_cache_register_callbacks(ctx->update);
}

// Stores bare addresses, so the overlay and the list must outlive this object.
RdpPointerTarget::RdpPointerTarget(RdpPointerOverlay& overlay, DirtyList& dirty) { target = {&overlay, &dirty}; }
RdpPointerTarget::~RdpPointerTarget() { target = {}; }

}  // namespace hz
