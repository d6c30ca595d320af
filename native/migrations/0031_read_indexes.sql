-- Indexes for reading a large library; they change no answer.

-- The live mappings of each persona, in image order: a persona's images are
-- read from this index alone (the searches' scope, the persona's tag views),
-- without looking up every mapping row for its tombstone flag.
CREATE INDEX idx_persona_source_image_mappings_live
    ON persona_source_image_mappings (persona_id, source_image_id) WHERE is_deleted = 0;

-- The live images by subject type: the filter panel counts them per type
-- from this narrow index rather than from every image row.
CREATE INDEX idx_source_images_live_subject_type ON source_images (subject_type) WHERE is_deleted = 0;
