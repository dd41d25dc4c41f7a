// Shown at start instead of a screen for a new user when Tessik could not
// read or cannot write what it keeps: each problem in words, then trying
// again or going on as things are.

import { Button, Card } from "../../shared/ui/kit";
import { Orb } from "./Orb";

export function StartProblems({
  problems,
  onRetry,
  onContinue,
}: {
  problems: string[];
  onRetry: () => void;
  onContinue: () => void;
}) {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-6 bg-surface px-4 py-8 text-fg">
      <header className="flex flex-col items-center gap-2">
        <Orb state="idle" size={72} />
        <h1 className="font-display text-3xl font-semibold">Tessik</h1>
      </header>
      <div className="w-full max-w-md">
        <Card title="Tessik cannot read or save its files">
          <ul className="flex list-disc flex-col gap-2 pl-5 text-sm" role="alert">
            {problems.map((text) => (
              <li key={text}>{text}</li>
            ))}
          </ul>
          <p className="text-sm text-fg-muted">
            Nothing was changed. Free some space or fix the folder, then try again; if you go on, Tessik starts without
            what it could not read, and what it cannot save is lost when it closes.
          </p>
          <div className="flex justify-end gap-2">
            <Button onClick={onContinue}>Go on anyway</Button>
            <Button variant="primary" onClick={onRetry}>
              Try again
            </Button>
          </div>
        </Card>
      </div>
    </main>
  );
}
