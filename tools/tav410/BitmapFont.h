// A small 8 x 8 bitmap font for the test card: capitals, digits, a lower-case x and the
// punctuation of mode names. Glyphs are drawn here as pictures, one string per row.
#pragma once

#include <cstdint>

namespace tav410tool {

constexpr int GLYPH_WIDTH = 8;
constexpr int GLYPH_HEIGHT = 8;

struct Glyph {
  char Character;
  uint8_t Rows[GLYPH_HEIGHT];  // bit 7 is the leftmost pixel
};

// The glyph for C; lower-case letters other than 'x' use their capitals. Characters the
// font lacks draw as a hollow box, so a missing glyph is visible rather than blank.
const Glyph &GlyphFor(char C);

inline bool GlyphPixel(const Glyph &G, int X, int Y) {
  return (G.Rows[Y] >> (7 - X)) & 1;
}

}  // namespace tav410tool
