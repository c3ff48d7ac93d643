#pragma once
// Tells a whole picture from a cut-short one, fed its bytes as they arrive,
// in constant memory.
//
// A picture is whole when its format's own end has arrived:
//   png   the chunks, IHDR first, run up to an IEND chunk;
//   jpg   the segments and the entropy-coded data, with at least one scan,
//         run up to the end-of-image marker FF D9;
//   gif   the blocks, with at least one image, run up to the trailer 3B;
//   webp  the RIFF length is all there;
//   avif, heic  the top-level boxes, among them "meta" (what the items
//         are) and "mdat" (their data), fill the body exactly (a last box
//         of size 0 runs to the end by definition): these formats have no
//         end mark, so a body cut at a box's end is taken for whole;
//   bmp   the header is there, and the pixel data's offset and the stated
//         file size (when not 0) lie within the body;
//   tif   the first image directory lies within the body;
//   ico   every image its directory lists lies within the body;
//   svg   the text ends with the closing </svg> tag (white space and
//         comments may follow).
// Bytes after a format's end (zero padding, a camera's trailer, the video of
// a motion photo after a JPEG) are allowed: decoders stop at the end and
// show the picture, so such a file is whole.

#include <cstdint>
#include <memory>
#include <string_view>

namespace pictures {

class WholePicture {
public:
  // `ext` is one of Sniff's answers; any other is never whole.
  explicit WholePicture(std::string_view ext);
  ~WholePicture();
  WholePicture(WholePicture&&) noexcept;
  WholePicture& operator=(WholePicture&&) noexcept;

  // The next bytes of the body, from its first byte on.
  void Add(std::string_view bytes);
  // Whether the bytes added so far are a whole picture.
  bool Whole() const;

  class Format;

private:
  std::unique_ptr<Format> format_;
  std::uint64_t size_ = 0;
};

}  // namespace pictures
