CREATE TABLE sync_records (
    provider TEXT NOT NULL,
    path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    content_sha256 TEXT NOT NULL,
    local_mtime_secs INTEGER,
    remote_id TEXT,
    uploaded_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (provider, path)
) WITHOUT ROWID;
