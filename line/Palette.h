// The colours of the line's pages, each written once, as a CSS custom property: a page puts this
// block first in its style, and its rules, its legends and its SVG charts name a colour by its
// property (var(--pass)), never by its value. The report's page takes it, and so may any other
// page of the line, so that an outcome looks the same wherever it is shown.
#pragma once

#include <array>

#include "Figures.h"

namespace line {

inline constexpr char kPaletteCss[] = R"(
:root {
  --pass: #2e8540; --fail: #c62828; --error: #ef8f00; --aborted: #8a8f98; --running: #1f6fd1; --other: #444;
  --low-phase: #6a3d9a; --high-phase: #e377c2;
  --ink: #111827; --slate: #1f2937; --ink-soft: #374151; --muted: #4b5563; --faint: #6b7280;
  --paper: #fff; --page: #f3f4f6; --border: #d1d5db; --border-print: #9ca3af; --grid: #e5e7eb;
  --band: #bfdbfe; --flagged: #fde2e2; --flagged-ink: #7f1d1d;
  --warning: #fef3c7; --warning-ink: #78350f; --paper-track: rgba(255, 255, 255, .3);
}
)";

// Each outcome's colour, in kOutcomes' order; --other for a text that is none of them.
inline constexpr std::array<const char*, 5> kOutcomeColours = {"var(--pass)", "var(--fail)", "var(--error)",
                                                               "var(--aborted)", "var(--running)"};
static_assert(kOutcomeColours.size() == kOutcomes.size());
inline constexpr char kOtherColour[] = "var(--other)";

}  // namespace line
