// What the person must know when the rules in force are not all of their
// rules file: why it was not read (the actions stay paused until it reads),
// or which of its rules name tools this version does not know.

import type { PolicyFile } from "../../shared/coreRecords";
import { Callout } from "../../shared/ui/kit";

export function UnreadRules({ file }: { file: PolicyFile }) {
  if (file.unread === null) return null;
  return (
    <Callout tone="danger" title="Actions are paused: your rules file could not be read">
      <p className="font-mono text-xs break-all">{file.path}</p>
      <p className="break-words">{file.unread}</p>
      <p>
        None of its rules is in force, and the file is kept as it is. Correct it or move it elsewhere, then press
        Resume: the file is read again first.
      </p>
    </Callout>
  );
}

export function UnknownTools({ file }: { file: PolicyFile }) {
  if (file.unknownTools.length === 0) return null;
  return (
    <Callout tone="warning" title="Your rules file names actions this version does not know">
      <p className="font-mono text-xs break-all">{file.path}</p>
      <ul className="list-disc pl-5">
        {file.unknownTools.map((note) => (
          <li key={note} className="break-words">
            {note}
          </li>
        ))}
      </ul>
      <p>Those rules stay in the file and are not used; your other rules apply.</p>
    </Callout>
  );
}
