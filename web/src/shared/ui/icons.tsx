// Stroke icons on a 24-unit grid. An icon with a label is announced as an
// image with that name; otherwise it is hidden from screen readers.

// Every name the pages may draw; each has a drawing of its own below.
export const iconNames = [
  "chat",
  "files",
  "assistants",
  "workflows",
  "approvals",
  "runs",
  "handoffs",
  "devices",
  "mcp",
  "memory",
  "dictation",
  "members",
  "billing",
  "settings",
  "overview",
  "providers",
  "keys",
  "combos",
  "usage",
  "logs",
  "playground",
  "cli",
  "home",
  "plus",
  "menu",
  "close",
  "chevron-left",
  "chevron-right",
  "chevron-down",
  "panel-left",
  "sun",
  "moon",
  "monitor",
  "copy",
  "check",
  "alert",
  "info",
  "search",
  "mic",
  "keyboard",
  "stop",
  "pause",
  "play",
  "send",
  "expand",
  "arrow-right",
  "pin",
  "more",
  "note",
  "sparkle",
  "waveform",
  "external-link",
  "check-circle",
  "x-circle",
  "circle",
  "eye",
] as const;

export type IconName = (typeof iconNames)[number];

const ring = "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z";

const paths: Record<IconName, string> = {
  chat: "M4 5h16v11H8l-4 4z",
  files: "M14 3H8v15h11V8zM14 3v5h5M5 7v14h11",
  assistants: "M6 8h12v10H6zM12 4v4M10 13h.01M14 13h.01M3 12v3M21 12v3",
  workflows: "M4 4h6v6H4zM14 14h6v6h-6zM7 10v4a3 3 0 0 0 3 3h4",
  approvals: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6zM9 12l2 2 4-4",
  runs: "M3 12h4l3-8 4 16 3-8h4",
  handoffs: "M4 8h15M15 4l4 4-4 4M20 16H5M9 12l-4 4 4 4",
  devices: "M3 5h13v9H3zM1 18h17M19 9h3v11h-3z",
  mcp: "M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4",
  memory: "M7 7h10v10H7zM10 10h4v4h-4zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4",
  dictation: "M9 3a2 2 0 0 0-2 2v5a2 2 0 0 0 4 0V5a2 2 0 0 0-2-2zM4 10a5 5 0 0 0 10 0M9 15v4M15 8h6M17 12h4M15 16h6",
  members: "M9 4a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zM2 20a7 7 0 0 1 14 0M16 4.5a3.5 3.5 0 0 1 0 6.5M18 14a6 6 0 0 1 4 6",
  billing: "M3 6h18v12H3zM3 10h18M7 15h3",
  settings:
    "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zm7.4 3a7.4 7.4 0 0 0-.1-1.2l2-1.6-2-3.4-2.4 1a7.5 7.5 0 0 0-2-1.2L14.5 3h-5l-.4 2.6a7.5 7.5 0 0 0-2 1.2l-2.4-1-2 3.4 2 1.6a7.4 7.4 0 0 0 0 2.4l-2 1.6 2 3.4 2.4-1a7.5 7.5 0 0 0 2 1.2l.4 2.6h5l.4-2.6a7.5 7.5 0 0 0 2-1.2l2.4 1 2-3.4-2-1.6c.1-.4.1-.8.1-1.2z",
  overview: "M4 4h7v7H4zM13 4h7v4h-7zM13 10h7v10h-7zM4 13h7v7H4z",
  providers: "M7 18h10a4 4 0 0 0 .5-8A6 6 0 0 0 6 9a4.5 4.5 0 0 0 1 9z",
  keys: "M8 11a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM10.8 12.2L20 3M17 6l3 3M14 9l2 2",
  combos: "M12 3l9 5-9 5-9-5zM3 12l9 5 9-5M3 16l9 5 9-5",
  usage: "M4 20h16M7 16v-4M12 16V6M17 16V9",
  logs: "M5 3h14v18H5zM9 8h6M9 12h6M9 16h4",
  playground: "M9 3h6M10 3v6L4 19a1 1 0 0 0 1 2h14a1 1 0 0 0 1-2L14 9V3M7 15h10",
  cli: "M3 5h18v14H3zM7 10l3 2-3 2M12 15h5",
  home: "M4 11l8-7 8 7v9H4z",
  plus: "M12 5v14M5 12h14",
  menu: "M4 6h16M4 12h16M4 18h16",
  close: "M6 6l12 12M18 6L6 18",
  "chevron-left": "M15 6l-6 6 6 6",
  "chevron-right": "M9 6l6 6-6 6",
  "chevron-down": "M6 9l6 6 6-6",
  "panel-left": "M3 4h18v16H3zM9 4v16",
  sun: "M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4",
  moon: "M20 14A8 8 0 1 1 10 4a6 6 0 0 0 10 10z",
  monitor: "M3 4h18v12H3zM8 20h8M12 16v4",
  copy: "M8 8h11v11H8zM5 16V5h11",
  check: "M5 12l5 5 9-10",
  alert: "M12 3l10 18H2zM12 10v4M12 17h.01",
  info: `${ring}M12 11v6M12 7.5h.01`,
  search: "M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM20 20l-4-4",
  mic: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3",
  keyboard: "M3 6h18v12H3zM7 10h.01M11 10h.01M15 10h.01M7 14h10",
  stop: "M7 7h10v10H7z",
  pause: "M8 5v14M16 5v14",
  play: "M7 5l12 7-12 7z",
  send: "M4 12l16-8-6 16-2-7z",
  expand: "M14 4h6v6M10 20H4v-6M20 4l-7 7M4 20l7-7",
  "arrow-right": "M5 12h14M13 6l6 6-6 6",
  pin: "M9 3h6l-1 6 4 4H6l4-4zM12 13v8",
  more: "M5 11a1 1 0 1 0 0 2 1 1 0 0 0 0-2zM12 11a1 1 0 1 0 0 2 1 1 0 0 0 0-2zM19 11a1 1 0 1 0 0 2 1 1 0 0 0 0-2z",
  note: "M4 4h16v10l-6 6H4zM14 20v-6h6M8 9h8",
  sparkle: "M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z",
  waveform: "M4 10v4M8 6v12M12 3v18M16 7v10M20 10v4",
  "external-link": "M14 4h6v6M20 4l-9 9M18 14v6H4V6h6",
  "check-circle": `${ring}M8 12l3 3 5-6`,
  "x-circle": `${ring}M9 9l6 6M15 9l-6 6`,
  circle: ring,
  eye: "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
};

export function Icon({ name, size = 16, label }: { name: IconName; size?: number; label?: string }) {
  // A name from outside the set (a stale stored value) still draws something.
  const d = paths[name] ?? paths.circle;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      {...(label ? { role: "img", "aria-label": label } : { "aria-hidden": true })}
    >
      <path d={d} />
    </svg>
  );
}
