import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { StatusPanel } from "../src/main/StatusPanel";
import { describeStatus, statusSchema, type Status } from "../src/main/status";
import { unpairedStatus } from "../test-support/coreStatus";

const unpaired: Status = unpairedStatus;

afterEach(cleanup);

describe("status", () => {
  it.each([
    [unpaired, "Not paired · agent stopped · no allowed folders"],
    [
      { ...unpaired, paired: true, apiUrl: "https://api.tessik.app", running: true, allowedFolders: ["/home/a"] },
      "Paired with https://api.tessik.app · agent running · 1 allowed folder",
    ],
    [{ ...unpaired, allowedFolders: ["/a", "/b"] }, "Not paired · agent stopped · 2 allowed folders"],
  ])("describes %j", (status, line) => {
    expect(describeStatus(status)).toBe(line);
  });

  it("refuses a reply that lacks a key", () => {
    const { running: _running, ...partial } = unpaired;
    expect(statusSchema.safeParse(partial).success).toBe(false);
  });

  it("shows the core's status reply", async () => {
    render(<StatusPanel call={() => Promise.resolve(unpaired)} />);
    expect(await screen.findByText("Not paired · agent stopped · no allowed folders")).toBeTruthy();
    expect(screen.getByLabelText("Status reply").textContent).toBe(JSON.stringify(unpaired));
  });

  it("shows the error text when the call fails", async () => {
    render(<StatusPanel call={() => Promise.reject("settings file is invalid: missing field `allowedFolders`")} />);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Status unavailable: settings file is invalid: missing field `allowedFolders`",
    );
  });

  it("does not show a reply of the wrong shape as a status", async () => {
    render(<StatusPanel call={() => Promise.resolve({ paired: "no" })} />);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Status unavailable: The core replied with an unexpected status.",
    );
  });
});
