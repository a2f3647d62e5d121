// The job runner comes here.
