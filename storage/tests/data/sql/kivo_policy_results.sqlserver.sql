IF OBJECT_ID(N'dbo.kivo_policy_results', N'U') IS NULL
CREATE TABLE [dbo].[kivo_policy_results] (
    [run_id] NVARCHAR(400) NOT NULL,
    [scenario] NVARCHAR(400) NOT NULL,
    [product] NVARCHAR(400) NOT NULL,
    [pol_number] NVARCHAR(400) NOT NULL,
    [spcode] BIGINT,
    [age_at_entry] BIGINT,
    [years_in_force] BIGINT,
    [sum_assured] FLOAT,
    [annual_prem] FLOAT,
    [fund_value] FLOAT,
    [init_pols] FLOAT,
    [mort_mult] FLOAT,
    [pricing_dev] FLOAT,
    [trials] BIGINT,
    [nlp_at_8pct] FLOAT,
    [p_benefit_paid] FLOAT,
    [earliest_lapse_year] BIGINT,
    [peak_lapse_from] BIGINT,
    [peak_lapse_to] BIGINT,
    PRIMARY KEY ([run_id], [scenario], [product], [pol_number])
)
