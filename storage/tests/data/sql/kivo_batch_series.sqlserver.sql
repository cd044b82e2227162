IF OBJECT_ID(N'dbo.kivo_batch_series', N'U') IS NULL
CREATE TABLE [dbo].[kivo_batch_series] (
    [run_id] NVARCHAR(400) NOT NULL,
    [scenario] NVARCHAR(400) NOT NULL,
    [spcode] BIGINT,
    [projection_year] BIGINT NOT NULL,
    [inforce_fraction] FLOAT,
    [fund_p05] FLOAT,
    [fund_p25] FLOAT,
    [fund_p50] FLOAT,
    [fund_p75] FLOAT,
    [fund_p95] FLOAT,
    [margin_p05] FLOAT,
    [margin_p25] FLOAT,
    [margin_p50] FLOAT,
    [margin_p75] FLOAT,
    [margin_p95] FLOAT
)
