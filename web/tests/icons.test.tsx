import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Icon, iconNames, type IconName } from "../src/shared/ui/icons";

// The names the pages and the kit promise to draw.
const promised = [
  "chat", "files", "assistants", "workflows", "approvals", "runs", "handoffs", "devices", "mcp", "memory",
  "dictation", "members", "billing", "settings", "overview", "providers", "keys", "combos", "usage", "logs",
  "playground", "cli", "home", "plus", "menu", "close", "chevron-left", "chevron-right", "chevron-down",
  "panel-left", "sun", "moon", "monitor", "copy", "check", "alert", "info", "search", "mic", "keyboard", "stop",
  "pause", "play", "send", "expand", "arrow-right", "pin", "more", "note", "sparkle", "waveform", "external-link",
  "check-circle", "x-circle", "circle",
] as const satisfies readonly IconName[];

function drawing(name: string): string {
  const { container } = render(<Icon name={name as IconName} />);
  const d = container.querySelector("path")?.getAttribute("d") ?? "";
  cleanup();
  return d;
}

afterEach(cleanup);

describe("icons", () => {
  const circle = drawing("circle");

  it.each(promised.filter((name) => name !== "circle"))("%s has a drawing of its own", (name) => {
    expect(iconNames).toContain(name);
    const d = drawing(name);
    expect(d).not.toBe("");
    expect(d).not.toBe(circle);
  });

  it("no two names share a drawing", () => {
    const seen = new Map<string, string>();
    for (const name of iconNames) {
      const d = drawing(name);
      expect(seen.get(d), `${name} draws like ${seen.get(d)}`).toBeUndefined();
      seen.set(d, name);
    }
  });

  it("is an image only when it has a label", () => {
    render(
      <>
        <Icon name="search" label="Search" />
        <Icon name="menu" />
      </>,
    );
    expect(screen.getAllByRole("img")).toHaveLength(1);
    expect(screen.getByRole("img", { name: "Search" })).toBeTruthy();
    expect(document.querySelectorAll('svg[aria-hidden="true"]')).toHaveLength(1);
  });
});
