CREATE TABLE IF NOT EXISTS "kivo_batch_series" (
    "run_id" VARCHAR NOT NULL,
    "scenario" VARCHAR NOT NULL,
    "spcode" BIGINT,
    "projection_year" BIGINT NOT NULL,
    "inforce_fraction" DOUBLE PRECISION,
    "fund_p05" DOUBLE PRECISION,
    "fund_p25" DOUBLE PRECISION,
    "fund_p50" DOUBLE PRECISION,
    "fund_p75" DOUBLE PRECISION,
    "fund_p95" DOUBLE PRECISION,
    "margin_p05" DOUBLE PRECISION,
    "margin_p25" DOUBLE PRECISION,
    "margin_p50" DOUBLE PRECISION,
    "margin_p75" DOUBLE PRECISION,
    "margin_p95" DOUBLE PRECISION
)
