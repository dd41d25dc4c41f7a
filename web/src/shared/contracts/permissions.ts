// The privacy permissions that the core probes and requests.
export const permissionKinds = [
  "accessibility",
  "screen_recording",
  "microphone",
  "automation",
  "calendars",
  "reminders",
] as const;

export type PermissionKind = (typeof permissionKinds)[number];
