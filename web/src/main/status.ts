import { z } from "zod";

// The state of the cloud link as the core's `status` command replies it.
export const statusSchema = z.object({
  paired: z.boolean(),
  apiUrl: z.string().nullable(),
  deviceId: z.string().nullable(),
  workspaceId: z.string().nullable(),
  running: z.boolean(),
  allowedFolders: z.array(z.string()),
});

export type Status = z.infer<typeof statusSchema>;

// One line a person can read.
export function describeStatus(status: Status): string {
  const link = status.paired ? `Paired with ${status.apiUrl ?? "the cloud"}` : "Not paired";
  const agent = status.running ? "agent running" : "agent stopped";
  const count = status.allowedFolders.length;
  const folders = count === 0 ? "no allowed folders" : count === 1 ? "1 allowed folder" : `${count} allowed folders`;
  return `${link} · ${agent} · ${folders}`;
}
