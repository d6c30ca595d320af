/** Runs asynchronous tasks strictly one after another; a failed task does not stop the next. */
export class ImportQueue {
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly onError: (error: unknown) => void) {}

  enqueue(task: () => Promise<void>): Promise<void> {
    const next = this.tail.then(task).catch((error: unknown) => {
      this.onError(error);
    });
    this.tail = next;
    return next;
  }
}
