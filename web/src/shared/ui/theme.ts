// The page's colour theme: "tessik-theme" in local storage holds "light" or
// "dark"; anything else, or no storage, follows the system.

export type ThemeChoice = "light" | "dark" | "system";
export const themeKey = "tessik-theme";

export function storedTheme(): ThemeChoice {
  try {
    const value = globalThis.localStorage?.getItem(themeKey);
    return value === "light" || value === "dark" ? value : "system";
  } catch {
    return "system";
  }
}

export function applyTheme(root: HTMLElement = document.documentElement): ThemeChoice {
  const theme = storedTheme();
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  return theme;
}
