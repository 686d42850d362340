#pragma once
// The remote pointer as the page sees it: FreeRDP's gdi does not draw it, so its shape and place
// are kept here and drawn over each outgoing batch, never into the desktop image. Every change
// marks the old and the new place dirty, so the next batch erases and redraws it. Pure: the
// session task feeds it from FreeRDP's pointer callbacks and its own mouse input.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rdp/rdp_frames.hpp"

namespace hz {

// Straight (not premultiplied) R, G, B, A rows, top to bottom; the hot spot is the pointed pixel.
struct RdpPointerShape {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::vector<std::uint8_t> rgba;
};

// The arrow shown until the server sends a shape, and whenever it asks for its default pointer.
const RdpPointerShape& default_rdp_pointer();

class RdpPointerOverlay final : public RdpBatchOverlay {
 public:
  void set_shape(RdpPointerShape shape, DirtyList& dirty);
  void set_default(DirtyList& dirty);
  void hide(DirtyList& dirty);
  void move(std::uint16_t x, std::uint16_t y, DirtyList& dirty);

  // The desktop area the pointer covers now; none while hidden.
  std::optional<DirtyRect> area() const;
  std::uint16_t x() const { return x_; }
  std::uint16_t y() const { return y_; }

  // Blends the pointer over the parts of the batch's rectangles that it covers.
  void paint(std::span<const DirtyRect> rects, std::span<std::uint8_t> batch) const override;

 private:
  void mark(DirtyList& dirty) const;
  const RdpPointerShape& shape() const { return own_ ? *own_ : default_rdp_pointer(); }

  std::optional<RdpPointerShape> own_;  // none: the default arrow
  bool visible_ = true;
  std::uint16_t x_ = 0, y_ = 0;
};

}  // namespace hz
