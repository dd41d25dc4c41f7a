// What a card shows about the computer as it is now (the window that would
// get the input, the file a write would replace): asked as the card
// appears and again whenever the window comes back to the person, who may
// have changed it meanwhile.

import { useEffect, useState } from "react";

export function useAskedOnFocus<T>(ask: () => Promise<T>, first: T, enabled = true): [T, (now: T) => void] {
  const [value, setValue] = useState<T>(first);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const refresh = () => void ask().then((now) => live && setValue(now));
    refresh();
    window.addEventListener("focus", refresh);
    return () => {
      live = false;
      window.removeEventListener("focus", refresh);
    };
  }, [ask, enabled]);
  return [value, setValue];
}
