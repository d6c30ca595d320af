ALTER TABLE token_usage_logs
    ADD COLUMN source_image_id TEXT REFERENCES source_images(id) ON DELETE SET NULL;

CREATE INDEX idx_token_usage_logs_source_image_id ON token_usage_logs(source_image_id);
