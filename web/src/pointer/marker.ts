// The on-screen marker: which "pointer:show" payloads draw one, and where
// its label chip goes so that it stays inside the window.

import { validateToolInput } from "../shared/contracts/tools";

export type Marker = { id: number; holdMs: number; x: number; y: number; label: string };

export const maxHoldMs = 60_000;
// After the hold, the page clears a marker by itself when the core did not.
export const selfClearGraceMs = 1000;

// A marker from a "pointer:show" payload; null when any part breaks the
// marker rules (the point and label as point_on_screen takes them).
export function markerFromShow(payload: unknown): Marker | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { id, x, y, label, holdMs } = payload as Record<string, unknown>;
  if (typeof id !== "number" || !Number.isInteger(id)) return null;
  if (typeof holdMs !== "number" || !Number.isFinite(holdMs) || holdMs <= 0 || holdMs > maxHoldMs) return null;
  const point = validateToolInput("point_on_screen", { x, y, label });
  if (!point.ok) return null;
  return { id, holdMs, x: point.value.x as number, y: point.value.y as number, label: point.value.label as string };
}

export type Size = { w: number; h: number };
export type ChipSide = "right" | "left" | "below" | "above";
export type ChipPlace = { left: number; top: number; side: ChipSide };

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

// The chip's size before it could be measured.
export function estimatedChipSize(label: string): Size {
  const chars = [...label].length;
  return {
    w: clamp(chars * 8 + 24, 96, 280),
    h: 34 + 20 * Math.min(2, Math.max(1, Math.ceil((chars * 8) / 256))),
  };
}

const gap = 32;

// Right of the point, then left, below and above; the first that fits the
// window wins, else below, pulled inside.
export function placeChip(x: number, y: number, chip: Size, window: Size): ChipPlace {
  const { w, h } = chip;
  const side = clamp(y - h / 2, 0, Math.max(0, window.h - h));
  const centre = clamp(x - w / 2, 0, Math.max(0, window.w - w));
  const candidates: ChipPlace[] = [
    { side: "right", left: x + gap, top: side },
    { side: "left", left: x - gap - w, top: side },
    { side: "below", left: centre, top: y + gap },
    { side: "above", left: centre, top: y - gap - h },
  ];
  const inside = (c: ChipPlace) => c.left >= 0 && c.top >= 0 && c.left + w <= window.w && c.top + h <= window.h;
  return candidates.find(inside) ?? { side: "below", left: centre, top: clamp(y + gap, 0, Math.max(0, window.h - h)) };
}
