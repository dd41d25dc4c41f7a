// Approve and Deny at the foot of a card that says what a call does, and
// the note that what the card said changed when the card looked again on
// Approve (the person checks it and approves again). Approve waits while
// the card looks.

import { Button } from "../../shared/ui/kit";

export function ApprovalButtons({
  changed,
  deciding,
  onApprove,
  onDeny,
}: {
  changed: string | null;
  deciding: boolean;
  onApprove: () => void;
  onDeny: () => void;
}) {
  return (
    <>
      {changed && (
        <p role="status" className="text-warning">
          {changed} Check it above, then approve again.
        </p>
      )}
      <div className="flex gap-2">
        <Button size="sm" variant="primary" disabled={deciding} onClick={onApprove}>
          Approve
        </Button>
        <Button size="sm" variant="danger" onClick={onDeny}>
          Deny
        </Button>
      </div>
    </>
  );
}
