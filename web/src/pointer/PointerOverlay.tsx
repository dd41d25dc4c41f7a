import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { usePayload } from "../shared/usePayload";
import { estimatedChipSize, markerFromShow, placeChip, selfClearGraceMs, type Marker, type Size } from "./marker";

function useWindowSize(): Size {
  const [size, setSize] = useState<Size>({ w: window.innerWidth, h: window.innerHeight });
  useEffect(() => {
    const update = () => setSize({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return size;
}

export function PointerOverlay() {
  const [marker, setMarker] = useState<Marker | null>(null);
  usePayload("pointer:show", (payload) => {
    const shown = markerFromShow(payload);
    if (shown) setMarker(shown);
  });
  usePayload("pointer:clear", (payload) => {
    const id = (payload as { id?: unknown } | null)?.id;
    setMarker((m) => (m && m.id === id ? null : m));
  });

  // Clears itself a little after its hold if the core's clear never comes;
  // a new marker or a new hold starts the time again.
  const id = marker?.id;
  const holdMs = marker?.holdMs;
  useEffect(() => {
    if (id === undefined || holdMs === undefined) return;
    const timer = setTimeout(() => setMarker((m) => (m && m.id === id ? null : m)), holdMs + selfClearGraceMs);
    return () => clearTimeout(timer);
  }, [id, holdMs]);

  const windowSize = useWindowSize();
  return marker ? <MarkerView marker={marker} windowSize={windowSize} /> : null;
}

function MarkerView({ marker, windowSize }: { marker: Marker; windowSize: Size }) {
  const chipRef = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState<{ label: string; size: Size } | null>(null);
  useLayoutEffect(() => {
    const chip = chipRef.current;
    if (!chip) return;
    const size = { w: chip.offsetWidth, h: chip.offsetHeight };
    if (size.w > 0 && (measured?.label !== marker.label || measured.size.w !== size.w || measured.size.h !== size.h))
      setMeasured({ label: marker.label, size });
  });
  const chip = measured?.label === marker.label ? measured.size : estimatedChipSize(marker.label);
  const place = placeChip(marker.x, marker.y, chip, windowSize);
  return (
    <>
      <div
        data-ring
        className="tessik-pulse absolute h-12 w-12 rounded-full border-[3px] border-brand-500 bg-brand-500/18 shadow-[0_0_0_3px_white,0_4px_14px_rgba(0,0,0,0.35)]"
        style={{ left: marker.x - 24, top: marker.y - 24 }}
      />
      <svg
        data-arrow
        className="tessik-bob absolute drop-shadow-[0_2px_3px_rgba(0,0,0,0.45)]"
        width="28"
        height="34"
        viewBox="0 0 28 34"
        style={{ left: marker.x - 2, top: marker.y - 2 }}
      >
        <path
          d="M2 2 L2 27 L8.5 21 L13 31.5 L17.5 29.5 L13 19.5 L22 19.5 Z"
          className="fill-brand-600"
          stroke="white"
          strokeWidth="2"
          strokeLinejoin="round"
        />
      </svg>
      <div
        ref={chipRef}
        data-chip={place.side}
        className="absolute max-w-[280px] rounded-[12px] bg-[#111827]/94 px-3 py-2 text-[15px] leading-5 text-white"
        style={{ left: place.left, top: place.top }}
      >
        <span className="mr-2 text-[12px] font-bold text-brand-500">Tessik</span>
        <span dir="auto" className="line-clamp-2 break-all">
          {marker.label}
        </span>
      </div>
    </>
  );
}
