# Qt form classes (filled in by the forms library)
