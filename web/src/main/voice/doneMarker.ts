// The word with which the model says that a walkthrough's goal is reached.
// It counts only at the very start of a reply, so the filter holds the
// reply's first characters until they can or cannot be the marker.

import { walkthroughDoneMarker } from "../prompt/systemPrompt";

export { walkthroughDoneMarker };

export class DoneMarkerFilter {
  // The reply began with the marker.
  found = false;
  private held = "";
  private decided = false;

  // The text to pass on: nothing while undecided, what follows the marker
  // once it is found, everything else unchanged.
  push(text: string): string {
    if (this.decided) return text;
    this.held += text;
    const start = this.held.trimStart();
    if (start.length < walkthroughDoneMarker.length && walkthroughDoneMarker.startsWith(start)) return "";
    this.decided = true;
    const held = this.held;
    this.held = "";
    if (!start.startsWith(walkthroughDoneMarker)) return held;
    this.found = true;
    return start.slice(walkthroughDoneMarker.length).trimStart();
  }

  // The end of the reply: what is still held, as it is.
  flush(): string {
    if (this.decided) return "";
    this.decided = true;
    const held = this.held;
    this.held = "";
    return held;
  }
}
