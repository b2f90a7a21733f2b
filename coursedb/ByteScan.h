#pragma once

// Finding marks in catalogue text sixteen bytes at a time. Entry and name
// texts are a few megabytes of a full catalogue; walking them byte by byte
// costs more than everything else the load does.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coursedb/CourseDatabase.h"

namespace qlm::coursedb {

// The index of the first byte of p[from, to) that equals one of `Marks`;
// `to` when there is none, and `from` itself when from >= to.
template <uint8_t... Marks>
inline size_t FindFirstOf(const uint8_t* p, size_t from, size_t to) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= to; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(Marks))))), ...);
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < to; ++i) {
    if (((p[i] == Marks) || ...)) return i;
  }
  return i;
}

// From `p`, the next club entry's '@' before `ea`: course heads ('^' and
// four bytes) are stepped over whole, any other byte singly. Returns the
// position where that walk stops, which is at or past `ea` when no entry
// is left (past it when a course head straddles `ea`).
inline int64_t NextEntryMark(const uint8_t* image, int64_t p, int64_t ea) {
  while (p < ea) {
    const auto at = static_cast<int64_t>(FindFirstOf<kEntryMark, kCourseMark>(
        image, static_cast<size_t>(p), static_cast<size_t>(ea)));
    if (at >= ea || image[at] == kEntryMark) return at;
    p = at + kCourseHeadSize;
  }
  return p;
}

}  // namespace qlm::coursedb
