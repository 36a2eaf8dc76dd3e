// Updater: filled in by the update work.
