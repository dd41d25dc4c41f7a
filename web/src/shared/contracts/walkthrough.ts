// The goal a user wants to be taught in a walkthrough.

const unwanted = /[\p{Cc}\u2028\u2029\u202A-\u202E\u2066-\u2069]/u;

export type GoalCheck = { ok: true; goal: string } | { ok: false; message: string };

// The trimmed goal, or the message of the first check it fails.
export function walkthroughGoal(text: string): GoalCheck {
  const goal = text.trim();
  if (goal === "") return { ok: false, message: "Say what you want to be taught." };
  if ([...goal].length > 500) return { ok: false, message: "Keep the goal under 501 characters." };
  if (unwanted.test(goal)) return { ok: false, message: "The goal must be plain text on one line." };
  return { ok: true, goal };
}
