// Listens to a shell event for as long as the component is mounted. A
// registration that fails leaves the page as it is.

import { useEffect, useRef } from "react";
import { onPayload } from "./bridge";

export function usePayload<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onPayload<T>(event, (payload) => latest.current(payload)).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [event]);
}
